grep
-c
^a
@DATA@/regex/grep.txt
@DATA@/regex/grep.txt
