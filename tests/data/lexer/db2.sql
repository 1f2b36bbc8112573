-- lex: dialect=db2 mode=0 hints=0
-- DB2: concat as an operator, optimize, and its own reserved words.
select first_name concat ' ' concat last_name from employee
  where rowid > 0 optimize for 10 rows;
select col1 || col2, concat(col1, col2) from t;
create tablespace ts1 in db1 using stogroup sg1 priqty 100 secqty 50 bufferpool bp0;
declare c1 cursor for select * from employee where edlevel > 16;
lock table employee in share mode;
select level, rownum, sysdate, uid from sysibm.sysdummy1;
