case
--upper
@DATA@/no-such-file
