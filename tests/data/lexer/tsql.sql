-- lex: dialect=tsql mode=0 hints=0
-- Transact-SQL: its own reserved words, browse and holdlock, and the
-- outer-join operators.
select a.id, b.name from accounts a, owners b holdlock where a.owner *= b.id
select a.id from accounts a, owners b where a.owner =* b.id for browse
declare @total int
select @total = count(*) from accounts
if exists (select * from sysobjects where name = 'accounts')
begin
  print 'found'
  raiserror ('no access', 16, 1)
end
dbcc checkdb
waitfor delay '00:00:05'
select rowid, access, session, level from t
create clustered index ix on accounts (id) with fillfactor = 80
go
