-- The community stamp moves only when a write changed rows of the published volumes: a statement
-- that matched none (an anonymous update or delete, which the rules let see no row) or rewrote
-- rows as they were leaves it, so it no longer sends every reader's page to be made again.

drop trigger stamp_community on public.volumes;
drop trigger stamp_community on public.volume_versions;

create or replace function zemro_private.stamp_community() returns trigger
language plpgsql security definer set search_path = '' as $$
begin
  -- `new_rows` holds the rows as the statement left them (inserted or updated), `old_rows` as it
  -- found them (updated or deleted); a truncate has neither.
  if tg_op = 'INSERT' then
    if not exists (select from new_rows) then
      return null;
    end if;
  elsif tg_op = 'UPDATE' then
    if not exists (select * from new_rows except select * from old_rows) then
      return null;
    end if;
  elsif tg_op = 'DELETE' then
    if not exists (select from old_rows) then
      return null;
    end if;
  end if;
  update zemro_private.community_stamp set stamp = stamp + 1;
  return null;
end $$;
revoke execute on function zemro_private.stamp_community() from public;

-- The same four on both tables; transition tables take one event a trigger.
do $$
declare
  t text;
begin
  foreach t in array array['volumes', 'volume_versions'] loop
    execute format('create trigger stamp_community_insert after insert on public.%I
      referencing new table as new_rows for each statement execute function zemro_private.stamp_community()', t);
    execute format('create trigger stamp_community_update after update on public.%I
      referencing old table as old_rows new table as new_rows for each statement execute function zemro_private.stamp_community()', t);
    execute format('create trigger stamp_community_delete after delete on public.%I
      referencing old table as old_rows for each statement execute function zemro_private.stamp_community()', t);
    execute format('create trigger stamp_community_truncate after truncate on public.%I
      for each statement execute function zemro_private.stamp_community()', t);
  end loop;
end $$;
