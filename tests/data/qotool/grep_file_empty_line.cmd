grep
-c
-f
@DATA@/regex/grep_empty_alternative.txt
@DATA@/regex/grep.txt
