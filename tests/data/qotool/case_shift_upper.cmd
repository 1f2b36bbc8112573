case
--upper
@EXAMPLES@/case-shift.txt
