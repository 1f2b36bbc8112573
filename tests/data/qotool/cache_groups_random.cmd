cache
--key
1,2
--levels
0,1
--groups
1
@DATA@/datacache/rows.csv
