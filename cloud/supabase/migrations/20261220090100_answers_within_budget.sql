-- A data call's answer is measured as the database makes it, against the caller's budget
-- (cloud/src/rest/routes.ts): the first row past it ends the statement here, so the database makes
-- no row after it (a read of small rows and then large ones built up to a thousand large ones past
-- the budget in one fetch). The request roles call it; nothing else is in its schema.
create schema if not exists zemro_answers;
revoke all on schema zemro_answers from public;
grant usage on schema zemro_answers to anon, authenticated, service_role;

create or replace function zemro_answers.past_budget(p_budget bigint) returns text
language plpgsql volatile set search_path = '' as $$
begin
  raise exception 'the answer would pass % bytes; ask for fewer rows or columns', p_budget
    using errcode = '54000', detail = 'answer budget';
end
$$;

revoke execute on function zemro_answers.past_budget(bigint) from public;
grant execute on function zemro_answers.past_budget(bigint) to anon, authenticated, service_role;
