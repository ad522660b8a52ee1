import { Base } from './base';
export * from './util';
export interface Named extends Base, Tagged<string> {
  name: string;
  rename(to: string): void;
}
export enum Color { Red, Green = 'g' }
export type Shape = Circle | Square<number> | 'none';
export type Point = { x: number; y?: number };
export abstract class Repo<T> extends Store<T> implements Named, api.Closeable {
  private static count: number = 0;
  #secret = 1;
  constructor(protected readonly db: Db, name: string) { super(); }
  abstract find(id: string): Promise<T>;
  static create(): Repo<any> { return null; }
}
export function toLabel(a: number, b?: string): boolean { return true; }
export const VERSION: string = '1';
const hidden: number = 2;
