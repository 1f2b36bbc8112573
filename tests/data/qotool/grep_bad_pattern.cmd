grep
a(
@DATA@/regex/grep.txt
