cmdline
--show
@EXAMPLES@/cmdline-spec.txt
out.dat
mode=FAST
parfile=@EXAMPLES@/cmdline-params.txt
