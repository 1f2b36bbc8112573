-- lex: dialect=native mode=0 hints=0
-- Procedural blocks: declarations, loops with labels, cursors, exceptions.
DECLARE
  total      NUMBER(12,2) := 0;
  v_name     emp.ename%TYPE;
  r          emp%ROWTYPE;
  limit_hit  BOOLEAN := FALSE;
  CURSOR c_emp (p_dept NUMBER) IS
    SELECT ename, sal FROM emp WHERE deptno = p_dept;
  too_much EXCEPTION;
  PRAGMA EXCEPTION_INIT(too_much, -20001);
BEGIN
  <<outer_loop>>
  FOR i IN 1..10 LOOP
    <<inner>>
    WHILE total < 1e6 LOOP
      total := total + i ** 2;
      EXIT outer_loop WHEN total > 5.5E+5;
    END LOOP inner;
  END LOOP outer_loop;

  OPEN c_emp(&dept_no);
  LOOP
    FETCH c_emp INTO v_name, r.sal;
    EXIT WHEN c_emp%NOTFOUND;
    IF r.sal > 3000 THEN
      RAISE too_much;
    ELSIF r.sal = 0 THEN
      NULL;
    ELSE
      dbms_output.put_line(v_name || ': ' || TO_CHAR(r.sal, '9,999.99'));
    END IF;
  END LOOP;
  CLOSE c_emp;
EXCEPTION
  WHEN too_much THEN
    ROLLBACK TO SAVEPOINT before_raise;
  WHEN OTHERS THEN
    raise_application_error(-20000, 'failed: ' || SQLERRM);
END;
/

CREATE OR REPLACE PROCEDURE give_raise (p_emp IN NUMBER, p_pct IN OUT NUMBER) AS
  plsql$unit VARCHAR2(30);
  x#1 INTEGER;
BEGIN
  UPDATE emp SET sal = sal * (1 + p_pct / 100) WHERE empno = p_emp;
  p_pct := SQL%ROWCOUNT;
END give_raise;
