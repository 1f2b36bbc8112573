cache
--key
3
--int
3
--find
40
@DATA@/datacache/rows.csv
