cache
--key
1,4
@DATA@/datacache/rows.csv
