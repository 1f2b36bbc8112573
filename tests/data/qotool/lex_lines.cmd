lex
--lines
