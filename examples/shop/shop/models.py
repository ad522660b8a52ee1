from dataclasses import dataclass, field
from enum import Enum
from typing import Optional


class Status(Enum):
    OPEN = "open"
    PAID = "paid"
    SHIPPED = "shipped"


@dataclass
class Customer:
    id: int
    name: str
    email: Optional[str] = None


@dataclass
class Item:
    sku: str
    price: float
    quantity: int = 1


class Order:
    """An order placed by a customer."""

    def __init__(self, customer: Customer):
        self.customer = customer
        self.items: list[Item] = []
        self.status = Status.OPEN
        self._notes = []

    def add(self, item: Item) -> None:
        self.items.append(item)

    def total(self) -> float:
        return sum(i.price * i.quantity for i in self.items)
