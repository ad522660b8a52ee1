from __future__ import annotations
import os, json as js
from .base import Entity
MAX_ITEMS: int = 50
default_name = 'x'
_CACHE = {}
@runtime_checkable
class Priced(Protocol):
    def price(self) -> float: ...
class Color(str, Enum):
    RED = 'red'
@dataclass(frozen=True)
class Item(Entity, Generic[T], metaclass=ABCMeta):
    name: str
    qty: int = 0
    class Meta:
        ordering = 'name'
    @abc.abstractmethod
    def total(self, rate: float) -> Decimal: ...
def load(path: str) -> list[Item]:
    class Local: ...
def _reset(): pass
if TYPE_CHECKING:
    from .cart import Cart
else:
    import cart_fallback
