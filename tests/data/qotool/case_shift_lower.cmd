case
--lower
@EXAMPLES@/case-shift.txt
