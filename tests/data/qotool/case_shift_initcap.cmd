case
--initcap
@EXAMPLES@/case-shift.txt
