lex
@DATA@/no-such-file
