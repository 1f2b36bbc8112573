cache
--key
1
-
