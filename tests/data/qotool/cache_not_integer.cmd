cache
--key
1
--int
2
@DATA@/datacache/rows.csv
