lex
