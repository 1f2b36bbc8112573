lex
--dialect
oracle
