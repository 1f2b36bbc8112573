cache
--key
1
--levels
0,1
@DATA@/datacache/rows.csv
