cache
--key
1,2
--levels
0,2
@DATA@/datacache/rows.csv
