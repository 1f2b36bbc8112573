cache
--key
1,2
--levels
0,1
--find
east
@DATA@/datacache/rows.csv
