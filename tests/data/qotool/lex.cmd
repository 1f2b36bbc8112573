lex
@DATA@/lexer/comments.sql
