cache
--key
1
--index
sequential
--dump
@DATA@/datacache/rows.csv
