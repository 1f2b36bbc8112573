cache
--key
0
@DATA@/datacache/rows.csv
