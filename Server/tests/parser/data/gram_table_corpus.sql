# CREATE TABLE and domain statements that must parse without any recorded error, one per line.
create table emp (id int primary key, name varchar(50) not null, dept_id int references dept (id) on delete set null, salary numeric(10,2) default 0 check (salary >= 0))
create table if not exists sales.orders (order_id bigint identity(1,1), cust_id int not null, total decimal(12,2), created datetime default sysdate, constraint fk_cust foreign key (cust_id) references sales.customers (id) on update cascade)
create global temporary table tmp_rows (k int, v varchar2(100)) on commit preserve rows
create temporary table scratch (x int)
create table t1 (a int, b int, c int, primary key (a), unique (b, c), check (a + b > c))
create table t2 (a int auto_increment, b text comment 'free text') comment 'table two'
create table t3 (a int constraint nn not null disable, b int constraint uq unique enable)
create table t4 (a int, b int, constraint fk foreign key (a, b) references t3 (a, b) match full on delete cascade on update no action deferrable initially deferred)
create table t5 (a int default on null for insert and update 1)
create table t6 (a int) primary key disable novalidate
create table t7 (a int, b int) unique (a, b) enable validate exceptions into excs
create table t8 (a timestamp default current_timestamp, b date)
create table t9 (a int) encrypt by 'secret-key'
create table t10 as select * from emp where salary > 100
create table t11 (n, s) as select id, name from emp
create global temporary table t12 as select 1 from dual
create table t13 as select a from t1 union all select a from t2 order by 1
create table t14 (a number(5) not null unique, b float, c double, d bit, e binary(10), f clob, g blob)
create table t15 (a int references t14)
create table t16 (a int, b int references t15 (a) on delete restrict, c char(3) default 'abc' not null)
create domain posint as int check (value > 0)
create domain d2 varchar(20) not null default 'x' comment 'two'
create global domain d3 int constraint c1 check (value < 10)
alter domain d2 set default 'y'
alter domain d2 drop default
alter domain d2 set not null
alter domain d2 drop not null
alter domain posint add constraint c2 check (value < 1000) cascade
alter domain posint drop constraint c2
alter domain posint owner to sysdba
drop domain d3 cascade
drop domain d2
