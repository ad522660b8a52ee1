class Svc {
  protected static async load(id: string, opts?: Options): Promise<Item[]> { return []; }
  #cache = new Map<string, Item>();
  private readonly limit: number;
  get size(): number { return 0; }
  handle(this: Svc, ...rest: string[]): void {}
  render({ a, b }: Props, cb = noop) {}
  constructor(public name: string, private repo?: Repo, other: number) {}
}
