class Account(Base):
    rate: float = 0.5
    kind = 'std'
    __slots__ = ('a',)
    def __init__(self, owner: str, balance=0):
        self.owner = owner
        self.balance: Decimal = balance
        self._log = []
        if owner:
            self.__cache = None
        def inner():
            self.hidden = 1
    @property
    def total(self) -> Decimal: ...
    @total.setter
    def total(self, value): ...
    @staticmethod
    def parse(text: str, *parts, sep: str = ',', **opts) -> 'Account': ...
    @classmethod
    def create(cls, a, /, b, *, c) -> None: ...
    @abc.abstractmethod
    def close(self, *args: int, **kw: str) -> bool: ...
    def _audit(self, rate): ...
