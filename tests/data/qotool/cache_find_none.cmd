cache
--key
1
--find
south
@DATA@/datacache/rows.csv
