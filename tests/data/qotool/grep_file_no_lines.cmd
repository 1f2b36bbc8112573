grep
-f
/dev/null
@DATA@/regex/grep.txt
