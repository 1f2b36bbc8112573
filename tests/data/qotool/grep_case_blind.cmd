grep
-i
-c
copyright
@DATA@/regex/grep.txt
