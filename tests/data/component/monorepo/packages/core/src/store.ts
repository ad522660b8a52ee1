export class Store {
  items: string[];
}
