errors
nothex
