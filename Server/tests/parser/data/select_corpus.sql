# Statements that must parse without any recorded error, one per line.
select * from t where id = 42
SELECT a.name, b.total FROM customers a JOIN orders b ON a.id = b.cust_id WHERE b.total > 100.5 ORDER BY 2 DESC
select count(*), dept from emp group by dept having count(*) > 3
select x from t1 where y in (select y from t2 where z like 'abc%') limit 10
select distinct a, b from t order by a desc nulls last, b limit 5 offset 10
select a from t limit 5, 10
select top 10 * from t order by 1
select /*+ index(t ix) */ a from t where b between 1 and 10 and c not like 'x%' escape '!'
select a from t where b is not null and c isnull or d notnull
select a from t where (a, b) in ((1, 2), (3, 4))
select a from t where (a, b) > (1, 2)
select a from t where exists (select 1 from u where u.id = t.id)
select a from t where a > all (select b from u) and a < some (select c from v)
select a from t where a = b (+) and c (+) = d
select case when a > 0 then 'pos' when a < 0 then 'neg' else 'zero' end as sign from t
select case a when 1 then 'one' end from t
select decode(a, 1, 'x', 2, 'y', 'z'), nvl(a, 0), nvl2(a, 1, 2), ifnull(a, 0), nullif(a, b) from t
select coalesce(a, b, c), least(a, b), greatest(a, b) from t
select cast(a as varchar(20)), cast(b as numeric(10, 2)), a::int, b::varchar(5)[] from t
select substring(s from 2 for 3), trim(both ' ' from s), position('a' in s), overlay(s placing 'x' from 1) from t
select extract(year from d), timestampadd(day, 1, d), timestampdiff(hour, a, b), get_format(date, 'ISO') from t
select group_concat(distinct a order by a separator ',') from t group by b
select sum(a) over (partition by b order by c rows between unbounded preceding and current row) from t
select rank() over (order by a), count(*) over () from t
select json_value(doc, '$.a' returning int null on empty error on error) from t
select json_arrayagg(a), json_objectagg(k, v) over (partition by g) from t
select a from t start with parent is null connect by prior id = parent order siblings by name
select level, a from t connect by nocycle prior id = pid
select a, b, sum(c) from t group by rollup(a, b)
select a, b, sum(c) from t group by cube(a, b)
select a, b, sum(c) from t group by grouping sets ((a, b), (a), ())
select a from t union select b from u union all select c from v order by 1
select a from t intersect select b from u except select c from v minus select d from w
(select a from t order by a limit 1) union all (select b from u order by b limit 1)
with w as (select 1 as x), v (y) as (select 2) select * from w, v where w.x < v.y
select * from a left join b on a.id = b.id right outer join c using (id) full join d on true
select * from a cross join b natural join c natural left join d
select * from a inner join b on a.x = b.x
select * from (select a from t) s, (t2) x, table(f(1)) tf
select * from t partition (p1) where a = 1
select * from remote_t@lnk
select * from t for update of t.a, b
select * from t for update
select * from t for read only
select a from t for snapshot of 1 after 2 start at 3
select a || b, a + b * c - d / e, -a, ~a, a & b, a | b, a ^ b, a << 2, a >> 1 from t
select a from t where a member of (arr) and b ilike 'x%' and c not ilike 'y'
select array[1, 2, 3], array[[1, 2], [3, 4]] from t
select @v, c%rowcount, :1, :name, ? from dual
select interval '1' day, interval '1-2' year to month, date '2024-01-01', timestamp '2024-01-01 00:00:00' from t
select x'ff', b'1010', 1.5e10, 'a' 'b', true, false, null from t
select a as "Alias", b "x.y", c 'str' from t
select t.*, s.t.* from s.t
select a from t where contains(doc, 'word') and a touches b and intersects(a, b)
select (select max(a) from t) + 1 from dual
select a from t where a is true or a is not false or a is unknown
select xmlelement(row, xmlattributes(t.id, t.name as "N"), xmlforest(t.a, t.b as bb)) from t
select id from docs d where xmlexists('/doc[@k="1"]' passing d.body) and xmlquery('/doc/t' passing d.body returning content) is not null
select a, b into :x, :y from t where id = ?
select a bulk collect into arr from t order by a
