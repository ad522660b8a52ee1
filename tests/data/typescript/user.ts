export const User = Schema.Struct({
  id: Schema.String,
  'display-name': Schema.optional(Schema.String),
  tags: Schema.Array(Schema.String),
  score: Schema.optional(Schema.NullOr(Schema.Number)),
  manager: Schema.NullOr(UserRef),
  age: Schema.Number.pipe(Schema.int()),
  flags,
});
