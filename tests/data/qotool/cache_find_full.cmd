cache
--key
1,2
--levels
0,1
--index
break
--find
west,say "hi"
--find
east,newark
@DATA@/datacache/rows.csv
