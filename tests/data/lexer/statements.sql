-- lex: dialect=native mode=0 hints=0
-- Queries, data changes and definitions of the native dialect.
SELECT e.empno, e.ename, d.dname
  FROM emp e, dept d
 WHERE e.deptno = d.deptno(+)
   AND e.sal >= 1500.00
   AND e.comm IS NOT NULL
 ORDER BY e.ename DESC;

select count(*), avg(sal) from emp group by deptno having count(*) > 3;

select ename || ' (' || job || ')' as "Name and Job" from emp where rownum <= 10;

SELECT * FROM emp WHERE hiredate BETWEEN TO_DATE('01-JAN-81') AND sysdate - 30
   AND ename LIKE 'S%' AND sal != 0 AND comm <> 1 AND mgr ^= 2 AND job ~= 'X';

insert into emp (empno, ename, sal) values (7999, 'O''Brien', 1250.5);
update emp set sal = sal * 1.1, comm = null where deptno in (10, 20);
delete from emp where empno = :old_empno;

create table accounts (
  id        number(10) primary key,
  owner     varchar2(30) not null,
  balance   number(12, 2) default 0,
  opened    date,
  notes     long raw
) pctfree 10 initrans 2 storage (initial 10k next 5M);

create index accounts_owner on accounts (owner) tablespace users;
grant select, update on accounts to public;
alter table accounts add constraint balance_positive check (balance >= 0);
drop synonym old_accounts;
select a.owner, b.owner from accounts@remote_db a, "Mixed Case Table" b where a.id = b.id;
commit work;
