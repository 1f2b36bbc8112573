grep
-f
@DATA@/regex/grep_alternatives.txt
@DATA@/regex/grep.txt
