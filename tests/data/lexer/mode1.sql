-- lex: dialect=native mode=1 hints=0
-- Without keyword lookup every word is an identifier.
SELECT ename, sal FROM emp WHERE deptno = 10 AND sal > 1000;
BEGIN NULL; END;
