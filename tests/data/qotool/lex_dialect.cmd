lex
--dialect
tsql
