grep
ab*
@DATA@/regex/grep.txt
