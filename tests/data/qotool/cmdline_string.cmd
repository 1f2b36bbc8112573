cmdline
--string
--quote
--undeclared
@EXAMPLES@/cmdline-spec.txt
 extra='x' log='1' parfile=@EXAMPLES@/cmdline-params.txt
