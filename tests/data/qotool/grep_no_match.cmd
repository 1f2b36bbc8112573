grep
zzz
@DATA@/regex/grep.txt
