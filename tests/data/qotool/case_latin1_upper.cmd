case
--upper
@EXAMPLES@/case-latin1.txt
