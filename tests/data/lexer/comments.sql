-- lex: dialect=native mode=0 hints=1
-- Comments of every kind, and hints attached to the statement keyword
-- before them.
/* a block comment */
/* a block comment
   over several lines, with -- and ' and " inside
*/
select /*+ index(e emp_pk) */ e.ename from emp e;
SELECT --+ first_rows
  ename from emp;
update /*+ parallel(emp, 4) */ emp set sal = sal where 1 = 0;
delete /*+ full(x) */ from x;
insert /*+ append */ into t select * from s;
/*+ not after a statement keyword: a plain comment */
select /* no hint */ 1 from dual; -- trailing line comment
select 1 /*+ after a number */ from dual;
--+ a hint line comment on its own
a/**/b -- comment right after a word
c--d
/*/ a short comment*/ x
