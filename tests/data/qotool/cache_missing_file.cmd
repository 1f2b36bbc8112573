cache
--key
1
@DATA@/datacache/no-such.csv
