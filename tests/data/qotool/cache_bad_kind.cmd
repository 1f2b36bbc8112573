cache
--key
1
--index
btree
@DATA@/datacache/rows.csv
