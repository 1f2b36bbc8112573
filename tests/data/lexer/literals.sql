-- lex: dialect=native mode=0 hints=0
-- Strings and quoted identifiers with doubled quotes, over several lines,
-- labels, and numbers with fractions, exponents and size suffixes.
select 'plain', 'it''s', '''', '', 'a "double" inside' from dual;
select 'a string that
runs over
three lines' from dual;
select 'doubled '' quote at a line end ''
and on the next line' from dual;
select "quoted", "with ""doubled"" quotes", "", "over
two lines", "x""" from dual;
<<label_one>> null;
<<a label
over two lines>> null;
select 0, 7, 42, 3.14, .5, 1., 00.250, 1e10, 1E-3, 2.5e+7, 6.02E23,
       10k, 10K, 5m, 512M, 1..10, 2.., x.5, a.b from dual;
select -1, +2, 3-4, 5*6/7, 8**2, 9 - -1, (1+2)*3 from dual;
