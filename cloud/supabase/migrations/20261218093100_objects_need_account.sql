-- An object's row is written only while the account it counts against exists: an upload whose
-- account was removed while its body came in is refused as its row is written (the service then
-- removes its file), where it was kept, counted against nobody. Removing an account locks the
-- account's row before anything else, so the two meet here: either the removal waits for this
-- row to commit and then removes it with the account's other objects, or this finds no account.

create function zemro_private.guard_account() returns trigger
language plpgsql security definer set search_path = '' as $$
declare
  account uuid := zemro_private.object_account(new.bucket_id, new.name);
begin
  if account is not null then
    perform from auth.users u where u.id = account for key share;
    if not found then
      raise exception 'the account % no longer exists', account using errcode = '23503';
    end if;
  end if;
  return null;
end $$;
revoke execute on function zemro_private.guard_account() from public;

-- After the row rules, which answer a write into another account's folder first.
create trigger guard_account after insert or update on storage.objects
  for each row execute function zemro_private.guard_account();
