cmdline
--undeclared
@EXAMPLES@/cmdline-spec.txt
extra=x' log='1
