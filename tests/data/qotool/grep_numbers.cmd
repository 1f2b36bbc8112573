grep
-n
Copy|nothing
@DATA@/regex/grep.txt
