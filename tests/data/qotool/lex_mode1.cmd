lex
--mode
1
