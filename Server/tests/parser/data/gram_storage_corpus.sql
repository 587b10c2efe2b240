# CREATE TABLE statements with storage clauses that must parse without any
# recorded error, one per line.
create table t1 (id int, name varchar(20)) pctfree 10 cache
create table sales (id int, sold date, amount numeric(12,2)) partition by range (sold) interval 1 month partitions (p2020 values less than (to_date('2021-01-01', 'YYYY-MM-DD')), pmax values less than (maxvalues)) nologging
create table regions (id int, code char(2)) partition by list (code) partitions (east values ('NY', 'NJ'), west values ('CA'), rest values (othervalues)) compress
create table events (id bigint, kind int) partition by hash (id) partitions 16 zone by local
create table events2 (id bigint, kind int) partition by hash (id, kind) partitions (h1, h2, h3) copy number 2 hotspot 1
create table ext1 (a int, b varchar(100)) organization external (type loader default dir ext_dir access parameters (records delimited by newline fields terminated by ',' badfile 'ext1.bad' logfile 'ext1.log') location 'ext1.csv')
create table ext2 (a int) organization external (location '/srv/files/ext2.txt')
create table heap1 (a int) organization heap pctused 40 initrans 4 maxtrans 8 compute statistics
create table comp1 (a int, b int) partition by range (a) partitions ((100), (200), (maxvalues)) subpartition by hash (b) subpartitions 4 pctfree 5 zone by z1
create table comp2 (a int, b int) partition by list (a) partitions ((1), (othervalues)) subpartition by range (b) subpartitions (s1 values less than (10), s2 values less than (maxvalues))
create table logs (ts timestamp, msg varchar(200)) partition by range (ts) interval 6 hour partitions ((timestamp '2024-01-01 00:00:00')) cache reads logging
create table big1 (a int) pctversion 10 nocache nocompress zone by 2
