find
aa
