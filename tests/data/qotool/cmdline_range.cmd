cmdline
@EXAMPLES@/cmdline-spec.txt
tables=(a,b)
rows=0
