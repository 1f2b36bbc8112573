grep
-cf@DATA@/regex/grep_alternatives.txt
@DATA@/regex/grep.txt
