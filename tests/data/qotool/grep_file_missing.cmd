grep
-f
@DATA@/regex/no_such_file.txt
@DATA@/regex/grep.txt
